// The figure table of KestrinBench.exe, shared by the sources of its
// figures: each figure with its floor, their ratio and the goal, and notes
// printed under the table.
#ifndef KESTRIN_BENCH_FIGURES_H
#define KESTRIN_BENCH_FIGURES_H

#include <stdint.h>

#include <string>
#include <vector>

struct VirtualController;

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

#endif
