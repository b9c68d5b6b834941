// Further named time zones for the cube's clock rules, from which the application picks the
// winter and summer pair that fits the local time zone. Data only.
#pragma once

#include "sockets/connection_state_machine/elv_max_cube_client/clock.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client::time_zones {

inline constexpr zone_data sst{"SST", 10, day_of_week::su, 3, std::chrono::hours(-11)};
inline constexpr zone_data hast{"HAST", 10, day_of_week::su, 3, std::chrono::hours(-10)};
inline constexpr zone_data akst{"AKST", 10, day_of_week::su, 3, std::chrono::hours(-9)};
inline constexpr zone_data pst{"PST", 10, day_of_week::su, 3, std::chrono::hours(-8)};
inline constexpr zone_data mst{"MST", 10, day_of_week::su, 3, std::chrono::hours(-7)};
inline constexpr zone_data cst{"CST", 10, day_of_week::su, 3, std::chrono::hours(-6)};
inline constexpr zone_data est{"EST", 10, day_of_week::su, 3, std::chrono::hours(-5)};
inline constexpr zone_data ast{"AST", 10, day_of_week::su, 3, std::chrono::hours(-4)};
inline constexpr zone_data wgt{"WGT", 10, day_of_week::su, 3, std::chrono::hours(-3)};
inline constexpr zone_data egt{"EGT", 10, day_of_week::su, 3, std::chrono::hours(-1)};
inline constexpr zone_data met{"MET", 10, day_of_week::su, 3, std::chrono::hours(1)};
inline constexpr zone_data eet{"EET", 10, day_of_week::su, 3, std::chrono::hours(2)};
inline constexpr zone_data fet{"FET", 10, day_of_week::su, 3, std::chrono::hours(3)};
inline constexpr zone_data msk{"MSK", 10, day_of_week::su, 3, std::chrono::hours(3)};
inline constexpr zone_data samt{"SAMT", 10, day_of_week::su, 3, std::chrono::hours(4)};
inline constexpr zone_data yekt{"YEKT", 10, day_of_week::su, 3, std::chrono::hours(5)};
inline constexpr zone_data omst{"OMST", 10, day_of_week::su, 3, std::chrono::hours(6)};
inline constexpr zone_data krat{"KRAT", 10, day_of_week::su, 3, std::chrono::hours(7)};
inline constexpr zone_data irkt{"IRKT", 10, day_of_week::su, 3, std::chrono::hours(8)};
inline constexpr zone_data yakt{"YAKT", 10, day_of_week::su, 3, std::chrono::hours(9)};
inline constexpr zone_data vlat{"VLAT", 10, day_of_week::su, 3, std::chrono::hours(10)};
inline constexpr zone_data magt{"MAGT", 10, day_of_week::su, 3, std::chrono::hours(11)};
inline constexpr zone_data pett{"PETT", 10, day_of_week::su, 3, std::chrono::hours(12)};
inline constexpr zone_data sdt{"SDT", 3, day_of_week::su, 2, std::chrono::hours(-10)};
inline constexpr zone_data hadt{"HADT", 3, day_of_week::su, 2, std::chrono::hours(-9)};
inline constexpr zone_data akdt{"AKDT", 3, day_of_week::su, 2, std::chrono::hours(-8)};
inline constexpr zone_data pdt{"PDT", 3, day_of_week::su, 2, std::chrono::hours(-7)};
inline constexpr zone_data mdt{"MDT", 3, day_of_week::su, 2, std::chrono::hours(-6)};
inline constexpr zone_data cdt{"CDT", 3, day_of_week::su, 2, std::chrono::hours(-5)};
inline constexpr zone_data edt{"EDT", 3, day_of_week::su, 2, std::chrono::hours(-4)};
inline constexpr zone_data wgst{"WGST", 3, day_of_week::su, 2, std::chrono::hours(-2)};
inline constexpr zone_data egst{"EGST", 3, day_of_week::su, 2, std::chrono::hours(0)};
inline constexpr zone_data bst{"BST", 3, day_of_week::su, 2, std::chrono::hours(1)};
inline constexpr zone_data eest{"EEST", 3, day_of_week::su, 2, std::chrono::hours(3)};
inline constexpr zone_data fest{"FEST", 3, day_of_week::su, 2, std::chrono::hours(4)};
inline constexpr zone_data clst{"CLST", 3, day_of_week::su, 2, std::chrono::hours(5)};
inline constexpr zone_data easst{"EASST", 10, day_of_week::su, 3, std::chrono::hours(-5)};
inline constexpr zone_data samst{"SAMST", 10, day_of_week::su, 3, std::chrono::hours(-3)};
inline constexpr zone_data brst{"BRST", 10, day_of_week::su, 3, std::chrono::hours(-2)};
inline constexpr zone_data awdt{"AWDT", 10, day_of_week::su, 3, std::chrono::hours(9)};
inline constexpr zone_data aedt{"AEDT", 10, day_of_week::su, 3, std::chrono::hours(11)};
inline constexpr zone_data nzdt{"NZDT", 10, day_of_week::su, 3, std::chrono::hours(13)};
inline constexpr zone_data east{"EAST", 3, day_of_week::su, 3, std::chrono::hours(-6)};
inline constexpr zone_data cot{"COT", 3, day_of_week::su, 3, std::chrono::hours(-5)};
inline constexpr zone_data clt{"CLT", 3, day_of_week::su, 3, std::chrono::hours(-4)};
inline constexpr zone_data brt{"BRT", 3, day_of_week::su, 3, std::chrono::hours(-3)};
inline constexpr zone_data awst{"AWST", 3, day_of_week::su, 2, std::chrono::hours(8)};
inline constexpr zone_data aest{"AEST", 3, day_of_week::su, 2, std::chrono::hours(10)};
inline constexpr zone_data nzst{"NZST", 3, day_of_week::su, 2, std::chrono::hours(12)};

}  // namespace sockets::connection_state_machine::elv_max_cube_client::time_zones
