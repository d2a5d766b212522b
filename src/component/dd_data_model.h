// DDDataModel: registers the catalogue and dispatches every request by exact
// item name to the builder of that item and kind.
#pragma once

#include "component/module.h"
#include "host/component.h"

namespace tvx::component {

// Final implementation of the host's IDDDataModel interface. Each override answers one request for
// one item kind: the Init group runs at registration, and the Compute group runs per item
// afterwards.
class DDDataModel final : public host::IDDDataModel {
 public:
  using ModelPtr = host::Ptr<host::ComponentModel>;
  using ListPtr = host::Ptr<host::RegistrationList>;
  using KernelPtr = host::Ptr<host::Kernel>;

  // The Init calls share one signature. InitCommands uses only the commands list and InitRelations
  // only the relations list; InitVariables, InitMenus, InitMethods, InitArrays, InitCollections
  // and InitEditDisplays ignore both lists.
  void InitVariables(const ModelPtr& model, const ListPtr& commands,
                     const ListPtr& relations) override;
  void InitCommands(const ModelPtr& model, const ListPtr& commands,
                    const ListPtr& relations) override;
  void InitMenus(const ModelPtr& model, const ListPtr& commands, const ListPtr& relations) override;
  void InitMethods(const ModelPtr& model, const ListPtr& commands,
                   const ListPtr& relations) override;
  void InitRelations(const ModelPtr& model, const ListPtr& commands,
                     const ListPtr& relations) override;
  void InitArrays(const ModelPtr& model, const ListPtr& commands,
                  const ListPtr& relations) override;
  void InitCollections(const ModelPtr& model, const ListPtr& commands,
                       const ListPtr& relations) override;
  void InitEditDisplays(const ModelPtr& model, const ListPtr& commands,
                        const ListPtr& relations) override;

  // Every Compute call that returns an object looks `name` up in its kind's list. On a match, obj
  // is replaced by the builder's result; otherwise it is returned unchanged.
  host::Ptr<host::Variable> ComputeVarAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                            std::string& name,
                                            host::Ptr<host::Variable>& obj) override;
  host::Ptr<host::Variable> ComputeVarType(const KernelPtr& kernel, const ModelPtr& model,
                                           std::string& name,
                                           host::Ptr<host::Variable>& obj) override;
  host::Ptr<host::Command> ComputeCmdAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                           std::string& name,
                                           host::Ptr<host::Command>& obj) override;
  host::Ptr<host::Menu> ComputeMenuAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                         std::string& name, host::Ptr<host::Menu>& obj) override;
  host::Ptr<host::Method> ComputeMethodAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                             std::string& name,
                                             host::Ptr<host::Method>& obj) override;
  host::Ptr<host::ReferenceArray> ComputeArrayAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                                    std::string& name,
                                                    host::Ptr<host::ReferenceArray>& obj) override;
  host::Ptr<host::ItemCollection> ComputeCollectionAttrs(
      const KernelPtr& kernel, const ModelPtr& model, std::string& name,
      host::Ptr<host::ItemCollection>& obj) override;
  host::Ptr<host::RefreshRelation> ComputeRefreshSpecifier(
      const KernelPtr& kernel, const ModelPtr& model, std::string& name,
      host::Ptr<host::RefreshRelation>& obj) override;
  host::Ptr<host::UnitRelation> ComputeUnitSpecifier(const KernelPtr& kernel, const ModelPtr& model,
                                                     std::string& name,
                                                     host::Ptr<host::UnitRelation>& obj) override;
  // These two never consult a builder and return obj as passed.
  host::Ptr<host::Object> ComputeEditDisplayAttrs(const KernelPtr& kernel, const ModelPtr& model,
                                                  std::string& name,
                                                  host::Ptr<host::Object>& obj) override;
  host::Ptr<host::Object> ComputeWriteAsOneSpecifier(const KernelPtr& kernel, const ModelPtr& model,
                                                     std::string& name,
                                                     host::Ptr<host::Object>& obj) override;
  // Both return the Validity of obj after the validity builder, if the name matched, has run on
  // it.
  bool ComputeVarValidity(const KernelPtr& kernel, const ModelPtr& model, std::string& name,
                          host::Ptr<host::Variable>& obj) override;
  bool ComputeMethodValidity(const KernelPtr& kernel, const ModelPtr& model, std::string& name,
                             host::Ptr<host::Method>& obj) override;
  // in_abort is handed by reference down to the method body, so that body can set it for the
  // caller.
  void ExecuteMethodBody(const KernelPtr& kernel, const ModelPtr& model, std::string& name,
                         host::Ptr<host::Method>& obj, host::Integer& in_abort) override;
  // Takes no arguments and builds a fresh result on every call.
  host::Ptr<host::Collection> GetCompilerAttrs() override;

 private:
  // Constructed with the model object and destroyed with it; none of the methods above touches it.
  ModuleLock lock_;
};

}  // namespace tvx::component
