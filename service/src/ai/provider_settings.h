// Which provider, model and key a call uses, from the settings the administrator keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/provider.h"

namespace velmora {
struct AppContext;
}

namespace velmora::ai {

/// Name under which a provider's key is kept in the store's secrets.
std::string key_secret_name(std::string_view provider_id);

/// The provider to use by default: the "llm.defaultProvider" setting, "deepseek" when unset.
std::string default_provider_id(AppContext& app);

/// Settings for one call to `provider_id`: base URL from the service's flags ("custom": from
/// "llm.custom.baseUrl"), model from "llm.{id}.model" (the provider's default when empty;
/// "custom" has none) and the stored key, trimmed ("custom" may have none).
/// On failure returns nullopt and sets `error` to a Chinese text that names what is
/// missing and who can set it.
std::optional<ProviderSettings> resolve_provider(AppContext& app, std::string_view provider_id, std::string* error);

}  // namespace velmora::ai
