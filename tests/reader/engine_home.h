// A temporary home folder holding an engine configuration file, with the
// shared engine parameters attached while it lives.
#pragma once

#include <string>

#include "reader/engine_params.h"
#include "tests/support/temp_home.h"

class EngineHome {
public:
    EngineHome() = default;
    EngineHome(const EngineHome&) = delete;
    EngineHome& operator=(const EngineHome&) = delete;
    ~EngineHome() {
        while (attached_ > 0) detach();
    }

    // Writes config as the user's configuration file and attaches.
    void attach(const std::string& config) {
        home_.write(kUserConfigFileName, config);
        attach();
    }
    void attach() {
        engine_params_attach();
        ++attached_;
    }
    void detach() {
        engine_params_detach();
        --attached_;
    }

    std::string file(const std::string& relative) const { return home_.file(relative); }
    void write(const std::string& relative, const std::string& text) const {
        home_.write(relative, text);
    }
    EngineParams* params() const { return engineParamsSlot; }

private:
    TempHome home_;
    int attached_ = 0;
};
