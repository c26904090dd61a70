#pragma once
// What the allocator keeps of memory the program freed. Terminal output
// passes through every session's threads in short-lived buffers; with one
// allocator arena per thread (up to eight per processor) the freed space
// stays spread over dozens of arenas and the process keeps growing, wave of
// tabs after wave, while little of it is in use.

namespace kelvo::app::runtime {

// Before the first threads start: every thread shares a couple of arenas.
void memory_settings_at_start();

// Hands the free space the allocator holds back to the system: for when the
// last terminal output has passed, not for every free.
void memory_give_back();

}  // namespace kelvo::app::runtime
