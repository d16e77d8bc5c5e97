// The keywords of the "package" stanza of a package definition, shared by
// the package's import and export so that both use the same texts.
#ifndef ULVEX_PACKAGE_PACKAGE_KEYWORDS_H
#define ULVEX_PACKAGE_PACKAGE_KEYWORDS_H

namespace package_keywords {

// Gives each text a named constant, so a misspelt keyword fails to compile instead of silently not
// matching. The pointers themselves are const, so each source file that includes them gets its own
// copies without clashing at link time; compare the texts, not the addresses. Changing a text
// changes the file format: definitions written with the old word would no longer match.
const char *const stanza = "package";

// From here on each constant is named exactly like its text; only `stanza` differs from its own.
const char *const name = "name";
const char *const title = "title";
const char *const description = "description";
const char *const web_view_mode = "web_view_mode";
const char *const version = "version";
const char *const copyright = "copyright";
const char *const undoable = "undoable";
const char *const committable = "committable";
// cm_package has a method of this name, so inside its members the constant must be written with
// its namespace.
const char *const save_default_variables = "save_default_variables";
const char *const history_reset = "history_reset";
const char *const creation_time = "creation_time";
const char *const last_modification_time = "last_modification_time";
const char *const spb_path = "spb_path";
const char *const source_host_name = "source_host_name";
const char *const stage_area = "stage_area";
const char *const move_removing_host = "move_removing_host";
const char *const no_check_source_host = "no_check_source_host";
const char *const lenient_distribution = "lenient_distribution";
const char *const default_operation = "default_operation";
const char *const server_mode = "server_mode";
const char *const operation_mode = "operation_mode";
const char *const log_path = "log_path";
const char *const log_mode = "log_mode";
const char *const log_user_id = "log_user_id";
const char *const post_notice = "post_notice";
const char *const mail_id = "mail_id";
const char *const before_program_path = "before_program_path";
const char *const before_input_path = "before_input_path";
const char *const before_as_uid = "before_as_uid";
const char *const skip_non_zero = "skip_non_zero";
const char *const after_program_path = "after_program_path";
const char *const after_input_path = "after_input_path";
const char *const after_as_uid = "after_as_uid";
// The text has "prog" where before_program_path has "program"; both spellings belong to the format
// and must stay as they are.
const char *const before_prog_env = "before_prog_env";
const char *const after_prog_env = "after_prog_env";
const char *const no_chk_on_rm = "no_chk_on_rm";
const char *const log_host_name = "log_host_name";
const char *const log_gid = "log_gid";
const char *const log_object_list = "log_object_list";
const char *const default_variables = "default_variables";
const char *const versioning_type = "versioning_type";
const char *const package_type = "package_type";
const char *const dependency = "dependency";
const char *const nested_software_package = "nested_software_package";

}  // namespace package_keywords

#endif
