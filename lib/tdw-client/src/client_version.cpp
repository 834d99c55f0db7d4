#include "tdw/client_version.hpp"
