#pragma once
// The browser view's one page (webPage.html, HTML with its script and style), built into the
// program: nothing is served from disk.
#include <string>

const std::string& webPage();
