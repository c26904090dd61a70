#include "app/runtime/memory.h"

#include <malloc.h>

namespace kelvo::app::runtime {

namespace {

// Two arenas kept 44 streaming tabs within a few MB of one tab's level after
// they closed, at no cost to a tab's rate that a benchmark could tell.
constexpr int arenas = 2;

}  // namespace

void memory_settings_at_start() {
    mallopt(M_ARENA_MAX, arenas);
}

void memory_give_back() {
    malloc_trim(0);
}

}  // namespace kelvo::app::runtime
