#pragma once

// Shared with the command layer's tests.
#include "testing/dxtrade_platform.hpp"
