#pragma once

namespace orvanta::demo {

class Connection;

// Creates the tables the service uses when they do not exist yet.
void createSchema(Connection &connection);

} // namespace orvanta::demo
