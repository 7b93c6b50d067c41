// The other half of the example cycle.
#pragma once
#include "cli/one/one.h"
