/*
 * Feeds in-memory text through a token_input_channel and checks what comes out once references
 * have been replaced from a variable list. Test bodies run in a child through run_isolated:
 * chain() turns name=value strings into a list, a text_channel supplies the bytes, and the filter
 * is read until it returns -1. The filter closes and deletes the channel it was given unless that
 * channel is inhibited. The lists are freed as the last step of a body, ahead of the leak check
 * that ends the child.
 */
#include "config/token_input_channel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codable/array_input_channel.h"
#include "config/command_line_variable_list.h"
#include "config/variable_list.h"
#include "config/variable_list_builder.h"
#include "loader_test_support.h"

namespace {

using loader_test::run_isolated;

// An input channel over a text that counts its closes.
class text_channel : public array_input_channel {
public:
    explicit text_channel(const std::string &text, int *closes = nullptr)
        : array_input_channel(nullptr, 0), bytes(text.begin(), text.end()), closes_seen(closes) {
        // The base class is constructed before `bytes`, so it starts with null and zero and gets
        // the real buffer only here. `bytes` must not be resized afterwards, or `data` would
        // dangle.
        data = bytes.empty() ? nullptr : bytes.data();
        length = (zlong)bytes.size();
    }
    void close() override {
        // Counts without calling the base class, so a second close after an explicit one shows up
        // too.
        if (closes_seen != nullptr) ++*closes_seen;
    }

private:
    std::vector<unsigned char> bytes;
    int *closes_seen;
};

// The decoder chain, with these command-line variables.
variable_list *chain(const std::vector<std::string> &definitions) {
    // The sequence needs writable char pointers, hence the copy. `store` must keep its size once
    // the pointers are taken, and both vectors end with this call.
    std::vector<std::string> store(definitions);
    std::vector<char *> pointers;
    for (std::string &s : store) pointers.push_back(&s[0]);
    _sequence_string seq = {(zulong)pointers.size(), (zulong)pointers.size(), pointers.data()};
    return variable_list_builder::get_decoder_variables(&seq, nullptr);
}

std::string read_all(token_input_channel &ch) {
    std::string out;
    // A channel in error also returns -1, so the loop's end alone does not prove success; expand
    // checks get_error() afterwards.
    for (int b; (b = ch.read()) != -1;) out += (char)b;
    return out;
}

std::string expand(variable_list *vars, const std::string &input, short token_len = 0) {
    token_input_channel ch(vars, new text_channel(input));
    // 0 keeps the default window of 256.
    if (token_len != 0) ch.set_token_len(token_len);
    std::string out = read_all(ch);
    EXPECT_EQ(0, ch.get_error());
    EXPECT_EQ(-1, ch.read());
    return out;
}

struct expansion_case {
    std::string input;
    std::string output;
};

TEST(TokenInputChannel, ReferencesAreReplaced) {
    run_isolated([](const std::string &) {
        // z needs a second round of substitution, e has an empty value, and self refers to itself,
        // which must come out unchanged rather than loop.
        variable_list *vars =
            chain({"x=12", "y=3", "z=$(y)", "e=", "long=" + std::string(300, 'L'), "self=$(self)"});
        std::string pad(250, '.');
        // With a window of 256, 253 dots put the closing parenthesis of $(x) at offset 256, the
        // first one outside; 255 dots leave only the $ inside.
        const expansion_case cases[] = {
            {"a$(x)b", "a12b"},
            {"a$(undefined)b", "a$(undefined)b"},
            {"$(z)", "3"},
            {"[$(e)]", "[]"},
            {"$(e)", ""},
            {"$(e)$(e)$(e)", ""},
            {"$(x", "$(x"},
            {"$$(x)$", "$12$"},
            {"$(self)", "$(self)"},
            {std::string(300, 'q'), std::string(300, 'q')},
            // References that straddle the end of the first window.
            {pad + "$(x)" + pad, pad + "12" + pad},
            {std::string(253, '.') + "$(x)", std::string(253, '.') + "12"},
            {std::string(255, '.') + "$(x)!", std::string(255, '.') + "12!"},
            {"<$(long)>", "<" + std::string(300, 'L') + ">"},
            {pad + "$(long)$(x)" + pad, pad + std::string(300, 'L') + "12" + pad},
        };
        for (const expansion_case &c : cases) EXPECT_EQ(c.output, expand(vars, c.input)) << c.input;
        variable_list_builder::free_variables();
    });
}

TEST(TokenInputChannel, LargerWindow) {
    run_isolated([](const std::string &) {
        variable_list *vars = chain({"x=12"});
        // A window above the 256 characters of the first buffer grows it.
        std::string pad(510, '.');
        EXPECT_EQ(pad + "12" + pad, expand(vars, pad + "$(x)" + pad, 600));
        std::string name(400, 'n');
        chain({});
        // 2 + 400 + 1 = 403 characters, which fit the window of 600 but not the default one.
        std::string long_ref = "$(" + name + ")";
        EXPECT_EQ(long_ref, expand(vars, long_ref, 600));  // undefined, delivered whole
        token_input_channel ch(vars, new text_channel("ab"));
        ch.set_token_len(0);  // refused
        EXPECT_EQ(256, ch.get_token_len());
        ch.set_token_len(600);
        EXPECT_EQ(600, ch.get_token_len());
        EXPECT_EQ("ab", read_all(ch));
        variable_list_builder::free_variables();
    });
}

TEST(TokenInputChannel, BlockReadsSkipAndAccessors) {
    run_isolated([](const std::string &) {
        variable_list *vars = chain({"x=12"});
        {
            token_input_channel ch(vars, new text_channel("abcd"));
            // Nothing is buffered before the first read, although the inner channel already holds
            // four bytes.
            EXPECT_EQ(0, ch.get_avaiable_chars());
            EXPECT_EQ(0, ch.get_avaiable_bytes());
            EXPECT_EQ('$', ch.get_token_start());
            EXPECT_EQ('(', ch.get_token_open());
            EXPECT_EQ(')', ch.get_token_close());
            EXPECT_EQ(vars, ch.get_variable_list());
            unsigned char buf[10];
            EXPECT_EQ(4, ch.read(buf, 10));
            EXPECT_EQ("abcd", std::string(buf, buf + 4));
            // At the end a block read gives -1, but a request for zero bytes still gives 0.
            EXPECT_EQ(-1, ch.read(buf, 10));
            EXPECT_EQ(0, ch.read(buf, 0));
            EXPECT_EQ(0, ch.is_changed());
        }
        {
            token_input_channel ch(vars, new text_channel("abc"));
            EXPECT_EQ(3, ch.skip(5));
            // Unlike read, skip reports the end as 0.
            EXPECT_EQ(0, ch.skip(5));
        }
        {
            token_input_channel ch(vars, new text_channel("a$(x)bc"));
            // Skipping counts replaced text: the output is "a12bc", so two characters pass over
            // "a" and "1" and leave "2bc".
            EXPECT_EQ(2, ch.skip(2));
            EXPECT_EQ("2bc", read_all(ch));
            EXPECT_EQ(0, ch.is_changed());
        }
        variable_list_builder::free_variables();
    });
}

TEST(TokenInputChannel, OwnershipAndErrors) {
    run_isolated([](const std::string &) {
        variable_list *vars = chain({"x=12"});
        int closes = 0;
        {
            token_input_channel ch(vars, new text_channel("abc", &closes));
            EXPECT_EQ('a', ch.read());
            ch.close();  // acts on the inner channel at once
            EXPECT_EQ(1, closes);
        }
        EXPECT_EQ(2, closes);  // destroying the filter closes and deletes it

        // An inhibited channel stays its owner's.
        text_channel kept("xyz", &closes);
        kept.inhibit(1);
        {
            // `kept` lives on the stack, so the filter must neither delete nor close it; the count
            // stays at 2.
            token_input_channel ch(vars, &kept);
            EXPECT_EQ("xyz", read_all(ch));
        }
        EXPECT_EQ(2, closes);

        token_input_channel no_list(nullptr, new text_channel("abc"));
        EXPECT_EQ(1, no_list.get_error());
        EXPECT_EQ(-1, no_list.read());
        token_input_channel no_channel(vars, nullptr);
        EXPECT_EQ(1, no_channel.get_error());
        EXPECT_EQ(-1, no_channel.read());
        unsigned char buf[4];
        EXPECT_EQ(-1, no_channel.read(buf, 4));
        variable_list_builder::free_variables();
    });
}

}  // namespace
