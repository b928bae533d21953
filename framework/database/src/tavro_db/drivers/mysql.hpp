#pragma once

#include <memory>

#include "tavro_db/connection.hpp"

namespace tavro_db::drivers {

// Parses "mysql://" and "mariadb://" URLs: [user[:password]@]host[:port][/database], with the
// user, password and database percent-decoded. No query parameters are understood.
Result<MysqlTarget> parse_mysql_url(std::string_view url);

Result<std::unique_ptr<Connection>> open_mysql(const MysqlTarget& target);

}  // namespace tavro_db::drivers
