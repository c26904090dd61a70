/*
 * Returns paths that macros fix at compile time; nothing is looked up or checked at run time.
 */
#include "tests/build_paths.h"

namespace kelvo::testing {

const char* source_dir() {
    return KELVO_SOURCE_DIR;
}
const char* kelvo_program() {
    return KELVO_PROGRAM;
}
const char* sftp_proxy_program() {
    return KELVO_SFTP_PROXY_PROGRAM;
}
const char* gtk_probe_program() {
    return KELVO_GTK_PROBE_PROGRAM;
}
const char* ui_dist_dir() {
    return KELVO_UI_DIST_DIR;
}
const char* asset_fixture_dir() {
    // Adjacent literals join at compile time, so the macro must expand to a string literal.
    return KELVO_SOURCE_DIR "/app/shell/assets/testdata/site";
}
const char* artifacts_dir() {
    return KELVO_BINARY_DIR "/artifacts";
}

}  // namespace kelvo::testing
