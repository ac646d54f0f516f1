#pragma once
// Small utilities: time since start, sleeping, clamping, mapping and the data-folder rule.
#include <cstdint>
#include <string>

void ofResetElapsedTimeCounter();  // elapsed time counts from now
uint64_t ofGetElapsedTimeMicros(); // microseconds since the last reset
float ofGetElapsedTimef();         // seconds since the last reset
void ofSleepMillis(int millis);    // sleep through the kit clock

float ofClamp(float value, float min, float max); // value limited to [min, max] (either order)
float ofMap(float value, float inputMin, float inputMax, float outputMin, float outputMax,
            bool clamp = false); // linear map; optionally clamped to the output

const std::string& ofGetDataPathRoot();                                       // "../../../data/"
std::string ofToDataPath(const std::string& path, bool makeAbsolute = false); // data-folder rule
