# The headers a host or a plug-in compiles against: the roots below and every
# header of the library they include, found by following their includes.
# They are installed under include/ulvex/ in their folders, with their
# includes of each other rewritten to the <ulvex/folder/name.h> form, so that
# a consumer puts only the prefix's include/ on its include path.
set(ULVEX_PUBLIC_HEADER_ROOTS
  base/codable.h base/input_channel.h base/output_channel.h base/ulvex_types.h base/ulvex_export.h
  text/ustring.h text/trace.h text/traced.h text/text_of.h text/spcatalog.h text/spmessage.h text/zrp_msg.h
  codable/encoder.h codable/decoder.h codable/encode_channel.h codable/decode_channel.h codable/vector.h
  codable/Hashtable.h codable/pair.h codable/iterator.h
  codable/array_input_channel.h codable/array_output_channel.h
  codable/buffered_input_channel.h codable/buffered_output_channel.h
  codable/filter_input_channel.h codable/filter_output_channel.h
  codable/pushback_input_channel.h codable/ioch_input_channel.h
  fs/zq_pathname.h fs/file.h fs/file_handle.h fs/file_input_channel.h fs/file_output_channel.h
  fs/text_file.h fs/win_profile.h fs/hardlink.h fs/symblink.h fs/semaphore.h
  zip/zip_file.h zip/zip_entry.h zip/zipping_channel.h zip/unzipping_channel.h
  zip/compressing_channel.h zip/decompressing_channel.h zip/CRC32.h
  config/base_configuration.h config/library_loader.h config/importer.h config/exporter.h
  config/importer_factory.h config/variable_list.h
  store/Persistent_Hashtable.h store/cm_catalog_entry.h store/cm_catalog_key.h
  store/cm_ref_count_table.h store/states.h store/dbstatus.h
  rules/rules_checker.h rules/version_functions.h rules/dependency_check.h
  actions/cm_command.h actions/cm_composite_command.h actions/command_hooks.h
  actions/cm_object.h actions/cm_add_object.h actions/cm_remove_object.h actions/restart.h
  actions/object_data_sync.h actions/object_run.h
  package/cm_package.h package/log_object_list.h package/sp_object.h package/dynamic_variable_list.h
  package/package_session.h
  report/report.h report/log_protocol.h report/log_protocol_factory.h report/report_list.h
  report/proxy_standard_log_protocol.h
  message/StatusHandler.h message/ZRPMessage.h message/ZRPNotificationPolicy.h message/ZRPNotificationList.h)
# Never shipped: internal to the library (a public header that reaches one
# fails the configuration).
set(ULVEX_PRIVATE_HEADERS base/sys_fault.h base/sys_calls.h fs/file_calls.h zip/zip_format.h
  factories/factory_table.h)

# Sets out_var to the roots and every library header they reach.
function(ulvex_header_closure out_var src_dir)
  set(done)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo h)
    if(h IN_LIST done)
      continue()
    endif()
    if(NOT EXISTS ${src_dir}/${h})
      message(FATAL_ERROR "public header ${h} does not exist under ${src_dir}")
    endif()
    if(h IN_LIST ULVEX_PRIVATE_HEADERS)
      message(FATAL_ERROR "public header closure reaches the internal header ${h}")
    endif()
    list(APPEND done ${h})
    file(STRINGS ${src_dir}/${h} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      if(EXISTS ${src_dir}/${inc})
        list(APPEND todo ${inc})
      endif()
    endforeach()
  endwhile()
  list(SORT done)
  set(${out_var} ${done} PARENT_SCOPE)
endfunction()
