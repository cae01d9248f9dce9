// The compiled part of Boost.JSON, built once into the agent (header-only use).
#include <boost/json/src.hpp>
