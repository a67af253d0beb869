#pragma once
// OrvSockLimit.conf beside the module: one decimal number, the session's ping interval.

#include <cstdint>

#include "util/AceStr.h"

constexpr const char kLimitFileName[] = "OrvSockLimit.conf";
// The value when the limit file gives none.
constexpr int32_t kDefaultLimitValue = 120;

// folder + separator + "OrvSockLimit.conf", with exactly one separator between them; an empty
// text without a block for a null folder.
CAceStr LimitFilePath(const char* folder);

// The number in the limit file beside the module, 120 when the file gives none.
int32_t ReadLimitValue();
// The same for the limit file in folder (null or empty: none).
int32_t ReadLimitValue(const char* folder);
