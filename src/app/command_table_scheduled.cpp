/*
 * Appends the rows for monitors, alerts, the run log and the background runner. A monitor is run
 * in two ways: run_monitor_now takes the id of one, while tick_monitors takes no id and runs what
 * is due, scheduled probes included. Alerts raised by a tick are in its answer and can also be
 * read through the alert rows.
 */
#include "app/command_row.hpp"
#include "app/command_rows.hpp"
#include "app/providers.hpp"
#include "monitoring/background.hpp"
#include "monitoring/monitors.hpp"
#include "monitoring/run.hpp"
#include "records/background.hpp"
#include "records/monitors.hpp"
#include "scheduled/alerts.hpp"
#include "scheduled/pass.hpp"
#include "scheduled/runlog.hpp"

namespace tavro_mox::app {

void add_scheduled_rows(CommandRows& t) {
  // The unit of the interval is stated only in the argument's name: a value of 24 at index 4 means
  // a day.
  t.push_back(row<&monitoring::create_monitor>(
      "create_monitor", {"project_id", "url", "keyword", "recipe", "interval_hours"}));
  t.push_back(row<&monitoring::list_monitors>("list_monitors", {"project_id"}));
  // The caller sends the state in enabled; the row itself does not look up the current one.
  t.push_back(row<&monitoring::toggle_monitor>("toggle_monitor", {"id", "enabled"}));
  t.push_back(row<&monitoring::delete_monitor>("delete_monitor", {"id"}));
  t.push_back(row<&monitoring::run_monitor_now>("run_monitor_now", {"id"}));
  t.push_back(row<&scheduled::tick_monitors>(
      "tick_monitors", {},
      "Called by the frontend on a timer: runs any monitors and scheduled probes\n"
      "that are due, and returns the alerts they raised."));
  t.push_back(row<&scheduled::list_alerts>("list_alerts", {"project_id"}));
  t.push_back(row<&scheduled::unread_alerts>("unread_alerts", {}));
  // Takes no arguments, so a caller cannot mark a single alert or one project's alerts.
  t.push_back(row<&scheduled::mark_alerts_read>("mark_alerts_read", {}));
  t.push_back(row<&scheduled::list_run_log>(
      "list_run_log", {"project_id", "limit"},
      "Recent runs for a project (and the project-less `tick` rows), newest first.\n"
      "A missed run is visible as `failed` with the reason and `next_attempt_at`;\n"
      "one that never finished is `failed` with a \"did not finish\" reason."));
  t.push_back(row<&monitoring::background_status>("background_status", {}));
  // A successful answer does not mean the agent was installed: that failure travels inside the
  // encoded status, and only an error returned by the function becomes a command error. Callers
  // have to read the status.
  t.push_back(row<&monitoring::set_background_runner>(
      "set_background_runner", {"enabled"},
      "Turn the background runner on or off: persist the setting, then install or\n"
      "remove the agent. A failure to (un)install is reported in the status, not as\n"
      "a command error, so the UI can show the setting and the problem together."));
}

}  // namespace tavro_mox::app
