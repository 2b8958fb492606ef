// Undoes the PNG and TIFF row predictors that LZW and Flate data may carry.
// The predictor pulls each row's undecoded bytes at once from its owner's
// readRawBlock and serves whole decoded rows.
#pragma once

class ByteSource;

class LinePredictor {
public:
    // owner supplies the undecoded bytes and outlives the predictor.
    LinePredictor(ByteSource* owner, int predictor, int columns, int colours, int bits);
    LinePredictor(const LinePredictor&) = delete;
    LinePredictor& operator=(const LinePredictor&) = delete;
    ~LinePredictor();

    // False when the parameters are unusable; the owner then drops the predictor.
    bool isOk() const { return ok_; }
    // Forgets the previous row so that decoding can start again.
    void reset();
    int getByte();
    int peekByte();
    int readBlock(unsigned char* buf, int n);

private:
    bool fetchRow();
    void undoPng(int method, const unsigned char* raw, int end);
    void undoTiff();

    ByteSource* owner_;
    int predictor_;
    int colours_;
    int bits_;
    int valuesPerRow_ = 0;
    int bytesPerPixel_ = 0;
    int rowSize_ = 0;
    // The first bytesPerPixel_ bytes stay zero: the pixel left of the first one.
    unsigned char* row_ = nullptr;
    // A row as it comes: its PNG tag byte, if it has one, then its undecoded bytes.
    unsigned char* raw_ = nullptr;
    int index_ = 0;
    // Where the current row's served bytes end: short of rowSize_ only for
    // a row after the first that the data cut.
    int rowEnd_ = 0;
    bool firstRow_ = true;
    // Set by a row the data cut, which is the last one served.
    bool ended_ = false;
    bool ok_ = false;
};
