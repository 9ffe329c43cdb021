#pragma once

#include "MessagePump.h"

namespace kelvra::test
{
using kelvra::pumpFor;
using kelvra::pumpUntil;
} // namespace kelvra::test
