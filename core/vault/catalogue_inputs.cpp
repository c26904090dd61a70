/*
 * Resolves a secret change against the stored value by testing the variant's alternatives in turn;
 * std::get runs only after keep and clear are ruled out.
 */
#include "core/vault/catalogue_inputs.h"

namespace kelvo::vault {

std::optional<std::string> secret_input_apply(const SecretInput& input,
                                              const std::optional<std::string>& stored) {
    if (std::holds_alternative<SecretKeep>(input)) return stored;
    if (std::holds_alternative<SecretClear>(input)) return std::nullopt;
    const auto& text = std::get<SecretSet>(input).value;
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace kelvo::vault
