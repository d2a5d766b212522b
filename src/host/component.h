// The two interfaces the component implements: its identity and its data
// model. The kernel creates one object of each and calls them from one thread.
#pragma once

#include <string>

#include "host/array.h"
#include "host/command.h"
#include "host/kernel.h"
#include "host/menu.h"
#include "host/method.h"
#include "host/platform.h"
#include "host/relation.h"
#include "host/variable.h"

namespace host {

// Who the component is: device identity, location, icons and the menus for
// the kernel's standard menu positions. Every answer is a constant of the
// component or comes from its own file location and resources.
class IKernelInformation : public virtual Object {
 public:
  virtual std::string DeviceName() = 0;
  virtual std::string DeviceDescription() = 0;
  virtual std::string ManufacturerName() = 0;
  virtual std::string ServerName() = 0;
  virtual std::string ServerPath() = 0;
  virtual std::string GetLocalVersion() = 0;
  // A new picture object on every call.
  virtual Ptr<Picture> ManufacturerIcon() = 0;
  virtual Ptr<Picture> DeviceIcon() = 0;
  virtual std::string ExternalHelpFile() = 0;
  virtual std::string StdMenuEntry(Long menu_id) = 0;
  virtual std::string ExtMenuEntry(Long index) = 0;
  virtual void GetExtMenuDescription(Long index, Long& application_id, std::string& name,
                                     std::string& description) = 0;
};

// The kernel's only way into the device description. Init operations register
// the items of one kind; Compute operations fill the item object `obj` the
// kernel hands over and return it; a name outside the kind's catalogue leaves
// `obj` untouched. Errors raised by kernel objects propagate as KernelError.
class IDDDataModel : public virtual Object {
 public:
  virtual void InitVariables(const Ptr<ComponentModel>& model,
                             const Ptr<RegistrationList>& commands,
                             const Ptr<RegistrationList>& relations) = 0;
  virtual void InitCommands(const Ptr<ComponentModel>& model, const Ptr<RegistrationList>& commands,
                            const Ptr<RegistrationList>& relations) = 0;
  virtual void InitMenus(const Ptr<ComponentModel>& model, const Ptr<RegistrationList>& commands,
                         const Ptr<RegistrationList>& relations) = 0;
  virtual void InitMethods(const Ptr<ComponentModel>& model, const Ptr<RegistrationList>& commands,
                           const Ptr<RegistrationList>& relations) = 0;
  virtual void InitRelations(const Ptr<ComponentModel>& model,
                             const Ptr<RegistrationList>& commands,
                             const Ptr<RegistrationList>& relations) = 0;
  virtual void InitArrays(const Ptr<ComponentModel>& model, const Ptr<RegistrationList>& commands,
                          const Ptr<RegistrationList>& relations) = 0;
  virtual void InitCollections(const Ptr<ComponentModel>& model,
                               const Ptr<RegistrationList>& commands,
                               const Ptr<RegistrationList>& relations) = 0;
  virtual void InitEditDisplays(const Ptr<ComponentModel>& model,
                                const Ptr<RegistrationList>& commands,
                                const Ptr<RegistrationList>& relations) = 0;

  virtual Ptr<Variable> ComputeVarAttrs(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                        std::string& name, Ptr<Variable>& obj) = 0;
  virtual Ptr<Variable> ComputeVarType(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                       std::string& name, Ptr<Variable>& obj) = 0;
  virtual Ptr<Command> ComputeCmdAttrs(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                       std::string& name, Ptr<Command>& obj) = 0;
  virtual Ptr<Menu> ComputeMenuAttrs(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                     std::string& name, Ptr<Menu>& obj) = 0;
  virtual Ptr<Method> ComputeMethodAttrs(const Ptr<Kernel>& kernel,
                                         const Ptr<ComponentModel>& model, std::string& name,
                                         Ptr<Method>& obj) = 0;
  virtual Ptr<ReferenceArray> ComputeArrayAttrs(const Ptr<Kernel>& kernel,
                                                const Ptr<ComponentModel>& model, std::string& name,
                                                Ptr<ReferenceArray>& obj) = 0;
  virtual Ptr<ItemCollection> ComputeCollectionAttrs(const Ptr<Kernel>& kernel,
                                                     const Ptr<ComponentModel>& model,
                                                     std::string& name,
                                                     Ptr<ItemCollection>& obj) = 0;
  virtual Ptr<RefreshRelation> ComputeRefreshSpecifier(const Ptr<Kernel>& kernel,
                                                       const Ptr<ComponentModel>& model,
                                                       std::string& name,
                                                       Ptr<RefreshRelation>& obj) = 0;
  virtual Ptr<UnitRelation> ComputeUnitSpecifier(const Ptr<Kernel>& kernel,
                                                 const Ptr<ComponentModel>& model,
                                                 std::string& name, Ptr<UnitRelation>& obj) = 0;
  virtual Ptr<Object> ComputeEditDisplayAttrs(const Ptr<Kernel>& kernel,
                                              const Ptr<ComponentModel>& model, std::string& name,
                                              Ptr<Object>& obj) = 0;
  virtual Ptr<Object> ComputeWriteAsOneSpecifier(const Ptr<Kernel>& kernel,
                                                 const Ptr<ComponentModel>& model,
                                                 std::string& name, Ptr<Object>& obj) = 0;
  virtual bool ComputeVarValidity(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                  std::string& name, Ptr<Variable>& obj) = 0;
  virtual bool ComputeMethodValidity(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                     std::string& name, Ptr<Method>& obj) = 0;
  // `in_abort` is an Automation Boolean by reference (True = -1).
  virtual void ExecuteMethodBody(const Ptr<Kernel>& kernel, const Ptr<ComponentModel>& model,
                                 std::string& name, Ptr<Method>& obj, Integer& in_abort) = 0;
  // A new, empty keyed collection on every call.
  virtual Ptr<Collection> GetCompilerAttrs() = 0;
};

}  // namespace host
