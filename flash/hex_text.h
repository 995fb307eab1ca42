#pragma once
// Kept so that older includes go on working; hex text lives in the base layer.
#include "base/hex_text.h"
