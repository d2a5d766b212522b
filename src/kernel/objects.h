// The reference kernel's objects: plain in-memory implementations of every
// host interface, one header per family of objects.
//   objects_base.h       shared state, labels, the traced accessors
//   objects_items.h      item references, lists, the item view and store
//   objects_class_sets.h the class flags of variables and methods
//   objects_variables.h  variables, their types and entries
//   objects_commands.h   commands, transactions, data items, response codes
//   objects_arrays.h     reference arrays and collections
//   objects_relations.h  refresh and unit relations
//   objects_menus.h      menus, methods and character arrays
//   objects_kernel.h     the factory, the component model and the kernel
#pragma once

#include "kernel/objects_kernel.h"
