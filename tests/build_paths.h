#pragma once
// Where this checkout's sources are and where its build put the programs and
// files the tests use. They are compiled into one small file of their own, so
// no other test's compile line names a folder: a clone elsewhere reuses the
// compile cache for everything else.

namespace kelvo::testing {

const char* source_dir();
// The desktop program, `kelvo`.
const char* kelvo_program();
// The harness sshd's SFTP subsystem with a request log (fixture/sftp_proxy.cpp).
const char* sftp_proxy_program();
// The GTK shell around a probe page (tests/gtk/probe_main.cpp).
const char* gtk_probe_program();
// The built front-end that the window embeds.
const char* ui_dist_dir();
// A small site the asset tests embed and serve (app/shell/assets/testdata/site).
const char* asset_fixture_dir();
// Screenshots and other files tests leave for a reader.
const char* artifacts_dir();

}  // namespace kelvo::testing
