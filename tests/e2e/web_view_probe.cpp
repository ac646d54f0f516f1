// The browser view's server with lines of the test's making: it prints the page's address,
// then publishes each line of standard input (a {"status":...} line as the status) until its
// end. The page's drawing of what only other parts of the program make (the tracker's people)
// is tested with it.
#include <iostream>
#include <string>

#include "webView.h"

int main() {
    WebView view;
    std::string error;
    if (!view.start("127.0.0.1", 0, "", error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "browser view: " << view.url() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("{\"status\"", 0) == 0)
            view.publishStatus(line);
        else
            view.publishLine(line);
        std::cout << "published" << std::endl;
    }
    return 0;
}
