// Half of a cycle for the check's own test: one includes two, which includes one.
#pragma once
#include "cli/two/two.h"
