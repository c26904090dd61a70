#include "app/application/program_file.h"

#include "app/application/restart.h"
#include "app/links/desktop_entry.h"
#include "app/state/data_dir.h"
#include "app/state/platform.h"

namespace kelvo::app::application {

Result<void> program_restart() {
    return restart_exec(state::program_file_default());
}

Result<void> program_links_register() {
    // The data folder holds the link the entry may name instead of the program.
    const auto data = TRY(state::data_dir_resolve());
    return links::scheme_register(state::program_file_default().string(), data);
}

}  // namespace kelvo::app::application
