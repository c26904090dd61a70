#pragma once
// The front-end build embedded in this executable. Defined by the generated
// source of the kelvo_assets_embedded library; link it to use this.

#include "app/shell/assets/asset_set.h"

namespace kelvo::app::shell::assets {

const AssetSet& embedded_assets();

}  // namespace kelvo::app::shell::assets
