#pragma once
// Kept so that older includes go on working; writeAll lives in the base layer's file layer.
#include "base/file_layer.h"
