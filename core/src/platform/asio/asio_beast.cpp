// Asio and Beast, compiled once for the whole program: the units that use them
// see declarations and templates only.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
