// The state of kernel objects as JSON, with the host's property names.
// Properties the component never set are absent.
#pragma once

#include <nlohmann/json.hpp>

#include "kernel/objects.h"

namespace kernel {

// Any item object (variable, command, menu, method, relation, array,
// collection).
nlohmann::json ItemToJson(const KItem& item);

nlohmann::json VariantToJson(const Variant& value);

// Every string of `document` reduced to one language (see LanguageText).
nlohmann::json InLanguage(const nlohmann::json& document, std::string_view language);

}  // namespace kernel
