#pragma once
// Settings files of the size the programs write: pages of other sections
// before the ones that hold the hosts (a WinSCP.ini has 100 kB and more of
// its configuration first).

#include <cstddef>
#include <string>

namespace kelvo::imports::test {

inline std::string settings_pages(std::size_t sections) {
    std::string text;
    for (std::size_t i = 0; i < sections; ++i)
        text += "[Configuration\\Interface\\Page" + std::to_string(i) + "]\r\nWidth=640\r\nHeight=480\r\n";
    return text;
}

}  // namespace kelvo::imports::test
