// The order the console lists infos in: by number where the ids are numbers (1, 2, 10, not
// 1, 10, 2 as the driver's text-keyed list has them), then any other ids in text order. The
// window keeps the driver's order.
#pragma once
#include <string>
#include <vector>

#include "driver/DriverSnapshot.h"

// True when id a comes before id b.
bool InfoIdBefore(const std::string& a, const std::string& b);

// True when id is a whole number in decimal digits only.
bool IsNumericInfoId(const std::string& id);

// The memo lines ("<id>: <figures>") in that order of their ids; lines of equal ids keep theirs.
void SortMemoLinesById(std::vector<std::string>& lines);

// The per-info figures in that order of their ids.
void SortInfosById(std::vector<TInfoFigures>& infos);
