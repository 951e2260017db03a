#pragma once

// Shared with the command layer's tests.
#include "testing/settings_folder.hpp"
