// The compiled parts of Boost.JSON and Boost.URL, built once into the agent (header-only use).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
