#pragma once
// Kept so that older includes go on working; the error type lives in the base layer.
#include "base/error.h"
