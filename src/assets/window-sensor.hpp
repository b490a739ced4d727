// A thread that re-checks the foreground application once a second while expansion is on.
#pragma once

namespace brevalink {

// True when expansion is allowed in the foreground application: one the user enabled, and
// not an ignored one. Moving to another process of an enabled application empties the
// typed buffer.
bool check_foreground_app();

// A start that finds a stopping sensor still alive keeps that sensor going, so a sensor
// runs after every start.
void start_window_sensor();
// Does not wait: it wakes the sensor, which ends at its next pass. Says "Window sensor
// closed" only when there was a sensor to stop.
void stop_window_sensor();
void run_window_sensor();

bool sensor_keep_running();
bool sensor_running();

}  // namespace brevalink
