#pragma once
// The application's known-hosts store seen through the connection's
// host-key interface.

#include <memory>

#include "core/known_hosts/known_hosts.h"
#include "core/ssh/credentials.h"
#include "core/ssh/host_key.h"
#include "core/vault/credentials.h"

namespace kelvo::ssh {

class SharedKnownHostsStore final : public HostKeyStore {
  public:
    explicit SharedKnownHostsStore(std::shared_ptr<known_hosts::SharedKnownHosts> shared)
        : shared_(std::move(shared)) {}
    Result<HostKeyLookup> check(std::string_view host, std::uint16_t port, ssh_key key) override;
    Result<void> trust(std::string_view host, std::uint16_t port, ssh_key key) override;

  private:
    std::shared_ptr<known_hosts::SharedKnownHosts> shared_;
};

// The vault's credentials in the form authentication reads.
ConnectCredentials connect_credentials_of(const vault::ConnectCredentials& credentials);

}  // namespace kelvo::ssh
