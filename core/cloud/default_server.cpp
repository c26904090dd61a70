/*
 * Keeps one process-wide cloud server behind a mutex, starting as the built-in address with no
 * certificate file. Readers get copies made under the lock, so a later set or reset cannot change
 * what they already hold.
 */
#include "core/cloud/default_server.h"

#include <mutex>
#include <utility>

namespace kelvo::cloud {

namespace {

std::mutex server_mutex;

CloudServer& current() {
    static CloudServer server{std::string(default_cloud_server), std::nullopt};
    return server;
}

}  // namespace

CloudServer cloud_server() {
    std::lock_guard lock(server_mutex);
    return current();
}

std::string cloud_server_address() {
    std::lock_guard lock(server_mutex);
    return current().address;
}

void cloud_server_set(CloudServer server) {
    std::lock_guard lock(server_mutex);
    current() = std::move(server);
}

void cloud_server_reset() {
    cloud_server_set({std::string(default_cloud_server), std::nullopt});
}

}  // namespace kelvo::cloud
