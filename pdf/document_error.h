// Why a source document could not be opened.
#pragma once

enum class DocumentError {
    None = 0,
    OpenFailed = 1,   // the file cannot be opened
    BadCatalog = 2,   // the catalog is unusable
    BadCrossRef = 3,  // the cross-reference data are unusable
    NoPassword = 4,   // encrypted, and no password was accepted
};
