#pragma once
// The hosts the vault benchmarks fill a vault with: labels, addresses, tags,
// an inline password each and a forward on every tenth.

#include <fmt/format.h>

#include "core/model/records.h"
#include "core/model/uuid.h"

namespace kelvo::bench {

inline model::Host sample_host(int n) {
    model::Host host;
    host.id = model::uuid_new_v4();
    host.label = fmt::format("server {:05}", n);
    host.address = fmt::format("10.{}.{}.{}", n / 65536, (n / 256) % 256, n % 256);
    host.port = 22;
    host.tags = {"prod", fmt::format("rack-{}", n % 40)};
    host.auth = model::HostAuthInline{"deploy", fmt::format("password-{}", n), std::nullopt};
    if (n % 10 == 0)
        host.forwards = {model::PortForward{model::uuid_new_v4(), "db", 5432, "localhost", 5432, false}};
    host.created_at = 1700000000000 + n;
    host.updated_at = host.created_at;
    return host;
}

}  // namespace kelvo::bench
