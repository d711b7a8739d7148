// The scripts page actions evaluate in the page (page_scripts.cpp). Values
// enter them only as JSON literals.
#pragma once

#include <string>

#include "base/duration.h"
#include "browser/actions.h"

namespace vesmo::browser::detail {

// The selector kind as the finder script names it.
const char* kindName(By by);
// A token unique in this process, under which an in-page wait keeps its stop
// function.
std::string nextToken();
// Waits until the element of `sel` meets `cond` ("ready", "visible",
// "notVisible", "enabled").
std::string waitScript(const std::string& sel, By by, const char* cond, const std::string& token);
// Runs `body` with find(), elementOf() and visible() of `sel` defined.
std::string findScript(const std::string& sel, By by, const char* body);
// The script without the semicolons and blanks that end it.
std::string stripExpression(std::string s);
// The wait for "visible", then fn(element) once; a throw from fn rejects the
// evaluation.
std::string whenVisibleScript(const std::string& sel, By by, const std::string& fn, const std::string& token);
// Evaluates `script` every `interval` (and at once) until it gives a truthy
// value.
std::string pollScript(const std::string& script, Duration interval, const std::string& token);

}  // namespace vesmo::browser::detail
