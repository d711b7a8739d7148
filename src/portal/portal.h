// The two hosts of the tax agency's portal: where the sign-in form lives and
// where the services (working-user wizard, invoices, bulk requests) live.
//
// Each comes from a setting in the environment: a host name (https implied),
// or a full origin such as http://127.0.0.1:8123 for a practice portal. Plain
// http is accepted only for loopback hosts, so credentials never travel
// unencrypted over a network.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::portal {

inline constexpr const char* kLoginHostSetting = "VESMO_LOGIN_HOST";
inline constexpr const char* kServicesHostSetting = "VESMO_SERVICES_HOST";
inline constexpr const char* kDefaultLoginHost = "iampe.agenziaentrate.gov.it";
inline constexpr const char* kDefaultServicesHost = "ivaservizi.agenziaentrate.gov.it";

// The origin (scheme://host[:port], no trailing slash) that a setting's
// value names; `fallback` (a host) when the value is empty. A value with a
// path, query, credentials, another scheme or characters that cannot be in
// a host gives an error naming the setting.
Result<std::string> originFromSetting(std::string_view setting, std::string_view value, std::string_view fallback);

// The origins of the sign-in host and of the services host, from the
// environment.
Result<std::string> loginOrigin();
Result<std::string> servicesOrigin();

}  // namespace vesmo::portal
