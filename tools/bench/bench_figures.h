// The figure table of KestrinBench.exe, shared by the sources of its
// figures: each figure with its floor, their ratio and the goal, and notes
// printed under the table.
#ifndef KESTRIN_BENCH_FIGURES_H
#define KESTRIN_BENCH_FIGURES_H

#include <stdint.h>

#include <string>
#include <vector>

struct VirtualController;
namespace ktest { class StandInHelper; }
typedef struct HWND__* HWND;

// The value below which the fraction `at` of the samples lie.
double Quantile(std::vector<double> v, double at);
double Median(const std::vector<double>& v);
void AddRatioFigure(const char* name, double value, double floor, const char* unit, double goal);
void AddNote(const char* format, ...);
void AddFigure(const char* name, const std::string& value, const char* goal, bool met);
void Say(const char* format, ...);

// (g): the controller of nType is plugged and opened by the engine's twin,
// which has a preference file loaded.
void MeasureComControlFigure(VirtualController* controller, uint16_t nType);
// (h): the SONAR plug-in, with the same controller and engine.
void MeasureSonarPluginFigure(VirtualController* controller, uint16_t nType);

// The floor of (g) and (h), a plain window client of KestrinSDK.dll on this
// thread (its arrivals counted in PlainArrivals), and the measuring: when the
// last event arrived (microseconds), the device handed to a window until its
// events arrive, press and release reports of button 0 timed to their
// arrival at the client that counts with counter.
extern uint64_t ArrivedAt;
extern int PlainArrivals;
HWND CreatePlainSdkClient();
bool HandTo(ktest::StandInHelper& helper, VirtualController* controller, uint32_t deviceKey, HWND client,
            const int& counter);
bool Measure(VirtualController* controller, const int& counter, int presses, std::vector<double>* latencies);

#endif
