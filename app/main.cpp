// Start-up: the application object runs the tool under the executable's name.
#include "app/tool_app.h"
#include "platform/folders.h"

int main(int argc, char* argv[]) {
    ToolApp tool(applicationName());
    return tool.run(argc, argv);
}
