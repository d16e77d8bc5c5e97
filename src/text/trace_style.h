// Numbering rule of the trace files.
#ifndef ULVEX_TEXT_TRACE_STYLE_H
#define ULVEX_TEXT_TRACE_STYLE_H

class trace_style {
public:
    static const int part_size = 125;  // room of the name part buffer
    static const int text_size = 25;   // room of the number text buffer

    // Given file number n, returns the number to use and fills *part (the name
    // part of the file, part_size bytes) and *text (the number in decimal,
    // text_size bytes). With advance the number moves on to the next file.
    virtual int get_next_file(int n, char **part, char **text, int advance) = 0;
    // Styles are freed through this base by trace::terminate.
    virtual ~trace_style();
};

#endif
