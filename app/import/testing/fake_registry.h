#pragma once
// A registry for tests: keys by path, each with subkeys and typed values.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/registry.h"

namespace kelvo::app::import::test {

struct FakeSubkey;

// A vector may name a type that is complete only later, a pair may not: the
// subkeys are FakeSubkey records, defined once FakeKeyData is.
struct FakeKeyData {
    std::vector<FakeSubkey> subkeys;  // in listing order
    std::vector<RegistryValue> values;
    bool opens = true;
};

struct FakeSubkey {
    std::string name;
    FakeKeyData data;
};

class FakeKey : public RegistryKey {
  public:
    FakeKey(std::string location, const FakeKeyData& data) : location_(std::move(location)), data_(data) {}
    std::string location() const override { return location_; }
    std::vector<std::string> subkeys() override {
        std::vector<std::string> names;
        for (const auto& child : data_.subkeys) names.push_back(child.name);
        return names;
    }
    std::unique_ptr<RegistryKey> subkey(std::string_view name) override {
        for (const auto& child : data_.subkeys)
            if (child.name == name && child.data.opens)
                return std::make_unique<FakeKey>(location_ + "\\" + child.name, child.data);
        return nullptr;
    }
    std::vector<RegistryValue> values() override { return data_.values; }

  private:
    std::string location_;
    const FakeKeyData& data_;
};

class FakeRegistry : public RegistryReader {
  public:
    std::map<std::string, FakeKeyData, std::less<>> keys;
    std::unique_ptr<RegistryKey> open(std::string_view path) override {
        auto it = keys.find(path);
        if (it == keys.end() || !it->second.opens) return nullptr;
        return std::make_unique<FakeKey>("HKEY_CURRENT_USER\\" + it->first, it->second);
    }
};

inline RegistryValue text_value(std::string name, std::string_view text) {
    return registry_string_value(std::move(name), text);
}
inline RegistryValue dword_value(std::string name, std::uint32_t number) {
    return {std::move(name),
            RegistryType::Dword,
            {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

}  // namespace kelvo::app::import::test
