#include "lib/dispatcher.hpp"
