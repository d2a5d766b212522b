// Name lookup per item kind: the position of a name in its kind's catalogue
// list, by exact, case-sensitive comparison.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/component.h"

namespace tvx::component {

std::optional<std::size_t> FindVariable(std::string_view name);
std::optional<std::size_t> FindCommand(std::string_view name);
std::optional<std::size_t> FindMenu(std::string_view name);
std::optional<std::size_t> FindMethod(std::string_view name);
std::optional<std::size_t> FindRefreshRelation(std::string_view name);
std::optional<std::size_t> FindUnitRelation(std::string_view name);
std::optional<std::size_t> FindArray(std::string_view name);
std::optional<std::size_t> FindCollection(std::string_view name);

// Runs the body of the method `name`, as ExecuteMethodBody does; abort
// methods run through here, nested, with `in_abort` True.
void ExecuteMethod(const host::Ptr<host::Kernel>& kernel,
                   const host::Ptr<host::ComponentModel>& model, std::string& name,
                   host::Ptr<host::Method>& obj, host::Integer& in_abort);

}  // namespace tvx::component
