#pragma once
// Record lookups of the vault operations: a linear search in stored order,
// the first record with the id wins.

#include <vector>

#include "core/model/uuid.h"

namespace kelvo::vault {

template <class T>
T* find_by_id(std::vector<T>& list, const model::Uuid& id) {
    for (auto& record : list)
        if (record.id == id) return &record;
    return nullptr;
}

template <class T>
const T* find_by_id(const std::vector<T>& list, const model::Uuid& id) {
    for (const auto& record : list)
        if (record.id == id) return &record;
    return nullptr;
}

}  // namespace kelvo::vault
