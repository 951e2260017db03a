#pragma once

// Shared with the command layer's tests.
#include "testing/captured_lines.hpp"
