/*
 * Defines Application::create, which ignores its options and returns null.
 */
#include "app/lib/application.h"

namespace kelvo::app {

std::unique_ptr<Application> Application::create(ApplicationOptions) { return nullptr; }

}  // namespace kelvo::app
