// The run time's embedding interface, plus the few exported functions its installed
// headers leave out.
//
// The library does not link the run time: the installed headers give the types, the
// macros and the declarations, and every function the library calls is reached through
// one table of entry points, filled from the loaded run time by load_mono
// (mono_library.h) before the first call. Below the table each name is mapped to its
// entry, so call sites read as calls of the run time, and so do the headers' macros
// that expand to calls (mono_array_addr, ...).
#pragma once

#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/profiler.h>
#include <mono/metadata/threads.h>

extern "C" {
// Releases a BSTR made by the run time's marshalling (Marshal.StringToBSTR).
void mono_free_bstr(void* bstr);
// The absolute, symbolic-link-resolved form of a path under which the run time keeps a
// loaded image; freed with mono_free.
char* mono_path_resolve_symlinks(const char* path);
}

// Every run-time function the library calls. A call of one that is missing here leaves
// an undefined symbol, which the library's link refuses; one listed here that the
// loaded run time does not export fails the load, by name. A header that declares run-time
// functions must be included above, before the names are mapped.
#define CAPSTAN_MONO_FUNCTIONS(X) \
    X(mono_add_internal_call) \
    X(mono_array_addr_with_size) \
    X(mono_array_class_get) \
    X(mono_array_length) \
    X(mono_array_new) \
    X(mono_assembly_get_image) \
    X(mono_assembly_get_object) \
    X(mono_assembly_getrootdir) \
    X(mono_assembly_load_from_full) \
    X(mono_assembly_name_get_culture) \
    X(mono_assembly_name_get_name) \
    X(mono_class_from_mono_type) \
    X(mono_class_from_name) \
    X(mono_class_get_field_from_name) \
    X(mono_class_get_image) \
    X(mono_class_get_method_from_name) \
    X(mono_class_get_name) \
    X(mono_class_get_namespace) \
    X(mono_class_get_parent) \
    X(mono_class_get_type) \
    X(mono_class_init) \
    X(mono_class_is_subclass_of) \
    X(mono_class_vtable) \
    X(mono_config_parse) \
    X(mono_domain_get) \
    X(mono_domain_get_by_id) \
    X(mono_domain_get_id) \
    X(mono_domain_is_unloading) \
    X(mono_domain_set) \
    X(mono_domain_set_config) \
    X(mono_exception_from_name_msg) \
    X(mono_field_get_offset) \
    X(mono_field_static_set_value) \
    X(mono_free) \
    X(mono_free_bstr) \
    X(mono_gchandle_free) \
    X(mono_gchandle_get_target) \
    X(mono_gchandle_new) \
    X(mono_get_byte_class) \
    X(mono_get_corlib) \
    X(mono_get_exception_class) \
    X(mono_get_int32_class) \
    X(mono_get_object_class) \
    X(mono_get_root_domain) \
    X(mono_class_is_enum) \
    X(mono_class_enum_basetype) \
    X(mono_type_get_type) \
    X(mono_class_get_property_from_name) \
    X(mono_property_get_get_method) \
    X(mono_string_to_utf8_checked) \
    X(mono_error_ok) \
    X(mono_error_cleanup) \
    X(mono_image_get_filename) \
    X(mono_get_runtime_build_info) \
    X(mono_get_string_class) \
    X(mono_image_close) \
    X(mono_image_get_assembly) \
    X(mono_image_get_name) \
    X(mono_image_loaded) \
    X(mono_image_open_from_data_with_name) \
    X(mono_install_assembly_preload_hook) \
    X(mono_install_assembly_refonly_preload_hook) \
    X(mono_jit_init_version) \
    X(mono_method_desc_free) \
    X(mono_method_desc_new) \
    X(mono_method_desc_search_in_class) \
    X(mono_method_get_class) \
    X(mono_method_get_flags) \
    X(mono_method_get_name) \
    X(mono_method_get_object) \
    X(mono_method_get_unmanaged_thunk) \
    X(mono_method_signature) \
    X(mono_object_get_class) \
    X(mono_object_get_domain) \
    X(mono_object_get_virtual_method) \
    X(mono_object_isinst) \
    X(mono_object_new) \
    X(mono_object_unbox) \
    X(mono_path_resolve_symlinks) \
    X(mono_profiler_create) \
    X(mono_profiler_set_domain_unloaded_callback) \
    X(mono_reflection_assembly_get_assembly) \
    X(mono_reflection_type_get_type) \
    X(mono_runtime_invoke) \
    X(mono_signature_get_return_type) \
    X(mono_string_chars) \
    X(mono_string_length) \
    X(mono_string_new) \
    X(mono_string_new_len) \
    X(mono_string_new_utf16) \
    X(mono_string_to_utf8) \
    X(mono_thread_attach) \
    X(mono_thread_current) \
    X(mono_thread_detach) \
    X(mono_type_get_object) \
    X(mono_type_is_reference) \
    X(mono_value_box)

struct CapstanMonoEntryPoints {
#define CAPSTAN_MONO_ENTRY_POINT(name) decltype(&::name) name;
    CAPSTAN_MONO_FUNCTIONS(CAPSTAN_MONO_ENTRY_POINT)
#undef CAPSTAN_MONO_ENTRY_POINT
};

// All null until load_mono fills them; never changed after.
extern __attribute__((visibility("hidden"))) CapstanMonoEntryPoints capstan_mono_entry_points;

// Each name calls a function of the run time's own signature, which reads its entry only
// when called: a call through the entry itself would read it before evaluating the
// arguments, and an argument may be what starts the run time (`runtime().own_image`).
template <auto entry>
struct CapstanMonoCall;
template <class Result, class... Parameters, Result (*CapstanMonoEntryPoints::*entry)(Parameters...)>
struct CapstanMonoCall<entry> {
    static Result call(Parameters... arguments) {
        return (capstan_mono_entry_points.*entry)(arguments...);
    }
};
namespace capstan_mono_calls {
#define CAPSTAN_MONO_CALL(name) \
    inline constexpr auto name = &CapstanMonoCall<&CapstanMonoEntryPoints::name>::call;
CAPSTAN_MONO_FUNCTIONS(CAPSTAN_MONO_CALL)
#undef CAPSTAN_MONO_CALL
}  // namespace capstan_mono_calls

// The loader itself names the entries as members, so it asks for the names unmapped.
#ifndef CAPSTAN_MONO_LOADER
#define mono_add_internal_call ::capstan_mono_calls::mono_add_internal_call
#define mono_array_addr_with_size ::capstan_mono_calls::mono_array_addr_with_size
#define mono_array_class_get ::capstan_mono_calls::mono_array_class_get
#define mono_array_length ::capstan_mono_calls::mono_array_length
#define mono_array_new ::capstan_mono_calls::mono_array_new
#define mono_assembly_get_image ::capstan_mono_calls::mono_assembly_get_image
#define mono_assembly_get_object ::capstan_mono_calls::mono_assembly_get_object
#define mono_assembly_getrootdir ::capstan_mono_calls::mono_assembly_getrootdir
#define mono_assembly_load_from_full ::capstan_mono_calls::mono_assembly_load_from_full
#define mono_assembly_name_get_culture ::capstan_mono_calls::mono_assembly_name_get_culture
#define mono_assembly_name_get_name ::capstan_mono_calls::mono_assembly_name_get_name
#define mono_class_from_mono_type ::capstan_mono_calls::mono_class_from_mono_type
#define mono_class_from_name ::capstan_mono_calls::mono_class_from_name
#define mono_class_get_field_from_name ::capstan_mono_calls::mono_class_get_field_from_name
#define mono_class_get_image ::capstan_mono_calls::mono_class_get_image
#define mono_class_get_method_from_name ::capstan_mono_calls::mono_class_get_method_from_name
#define mono_class_get_name ::capstan_mono_calls::mono_class_get_name
#define mono_class_get_namespace ::capstan_mono_calls::mono_class_get_namespace
#define mono_class_get_parent ::capstan_mono_calls::mono_class_get_parent
#define mono_class_get_type ::capstan_mono_calls::mono_class_get_type
#define mono_class_init ::capstan_mono_calls::mono_class_init
#define mono_class_is_subclass_of ::capstan_mono_calls::mono_class_is_subclass_of
#define mono_class_vtable ::capstan_mono_calls::mono_class_vtable
#define mono_config_parse ::capstan_mono_calls::mono_config_parse
#define mono_domain_get ::capstan_mono_calls::mono_domain_get
#define mono_domain_get_by_id ::capstan_mono_calls::mono_domain_get_by_id
#define mono_domain_get_id ::capstan_mono_calls::mono_domain_get_id
#define mono_domain_is_unloading ::capstan_mono_calls::mono_domain_is_unloading
#define mono_domain_set ::capstan_mono_calls::mono_domain_set
#define mono_domain_set_config ::capstan_mono_calls::mono_domain_set_config
#define mono_exception_from_name_msg ::capstan_mono_calls::mono_exception_from_name_msg
#define mono_field_get_offset ::capstan_mono_calls::mono_field_get_offset
#define mono_field_static_set_value ::capstan_mono_calls::mono_field_static_set_value
#define mono_free ::capstan_mono_calls::mono_free
#define mono_free_bstr ::capstan_mono_calls::mono_free_bstr
#define mono_gchandle_free ::capstan_mono_calls::mono_gchandle_free
#define mono_gchandle_get_target ::capstan_mono_calls::mono_gchandle_get_target
#define mono_gchandle_new ::capstan_mono_calls::mono_gchandle_new
#define mono_get_byte_class ::capstan_mono_calls::mono_get_byte_class
#define mono_get_corlib ::capstan_mono_calls::mono_get_corlib
#define mono_get_exception_class ::capstan_mono_calls::mono_get_exception_class
#define mono_get_int32_class ::capstan_mono_calls::mono_get_int32_class
#define mono_get_object_class ::capstan_mono_calls::mono_get_object_class
#define mono_get_root_domain ::capstan_mono_calls::mono_get_root_domain
#define mono_class_is_enum ::capstan_mono_calls::mono_class_is_enum
#define mono_class_enum_basetype ::capstan_mono_calls::mono_class_enum_basetype
#define mono_type_get_type ::capstan_mono_calls::mono_type_get_type
#define mono_class_get_property_from_name ::capstan_mono_calls::mono_class_get_property_from_name
#define mono_property_get_get_method ::capstan_mono_calls::mono_property_get_get_method
#define mono_string_to_utf8_checked ::capstan_mono_calls::mono_string_to_utf8_checked
#define mono_error_ok ::capstan_mono_calls::mono_error_ok
#define mono_error_cleanup ::capstan_mono_calls::mono_error_cleanup
#define mono_image_get_filename ::capstan_mono_calls::mono_image_get_filename
#define mono_get_runtime_build_info ::capstan_mono_calls::mono_get_runtime_build_info
#define mono_get_string_class ::capstan_mono_calls::mono_get_string_class
#define mono_image_close ::capstan_mono_calls::mono_image_close
#define mono_image_get_assembly ::capstan_mono_calls::mono_image_get_assembly
#define mono_image_get_name ::capstan_mono_calls::mono_image_get_name
#define mono_image_loaded ::capstan_mono_calls::mono_image_loaded
#define mono_image_open_from_data_with_name ::capstan_mono_calls::mono_image_open_from_data_with_name
#define mono_install_assembly_preload_hook ::capstan_mono_calls::mono_install_assembly_preload_hook
#define mono_install_assembly_refonly_preload_hook ::capstan_mono_calls::mono_install_assembly_refonly_preload_hook
#define mono_jit_init_version ::capstan_mono_calls::mono_jit_init_version
#define mono_method_desc_free ::capstan_mono_calls::mono_method_desc_free
#define mono_method_desc_new ::capstan_mono_calls::mono_method_desc_new
#define mono_method_desc_search_in_class ::capstan_mono_calls::mono_method_desc_search_in_class
#define mono_method_get_class ::capstan_mono_calls::mono_method_get_class
#define mono_method_get_flags ::capstan_mono_calls::mono_method_get_flags
#define mono_method_get_name ::capstan_mono_calls::mono_method_get_name
#define mono_method_get_object ::capstan_mono_calls::mono_method_get_object
#define mono_method_get_unmanaged_thunk ::capstan_mono_calls::mono_method_get_unmanaged_thunk
#define mono_method_signature ::capstan_mono_calls::mono_method_signature
#define mono_object_get_class ::capstan_mono_calls::mono_object_get_class
#define mono_object_get_domain ::capstan_mono_calls::mono_object_get_domain
#define mono_object_get_virtual_method ::capstan_mono_calls::mono_object_get_virtual_method
#define mono_object_isinst ::capstan_mono_calls::mono_object_isinst
#define mono_object_new ::capstan_mono_calls::mono_object_new
#define mono_object_unbox ::capstan_mono_calls::mono_object_unbox
#define mono_path_resolve_symlinks ::capstan_mono_calls::mono_path_resolve_symlinks
#define mono_profiler_create ::capstan_mono_calls::mono_profiler_create
#define mono_profiler_set_domain_unloaded_callback ::capstan_mono_calls::mono_profiler_set_domain_unloaded_callback
#define mono_reflection_assembly_get_assembly ::capstan_mono_calls::mono_reflection_assembly_get_assembly
#define mono_reflection_type_get_type ::capstan_mono_calls::mono_reflection_type_get_type
#define mono_runtime_invoke ::capstan_mono_calls::mono_runtime_invoke
#define mono_signature_get_return_type ::capstan_mono_calls::mono_signature_get_return_type
#define mono_string_chars ::capstan_mono_calls::mono_string_chars
#define mono_string_length ::capstan_mono_calls::mono_string_length
#define mono_string_new ::capstan_mono_calls::mono_string_new
#define mono_string_new_len ::capstan_mono_calls::mono_string_new_len
#define mono_string_new_utf16 ::capstan_mono_calls::mono_string_new_utf16
#define mono_string_to_utf8 ::capstan_mono_calls::mono_string_to_utf8
#define mono_thread_attach ::capstan_mono_calls::mono_thread_attach
#define mono_thread_current ::capstan_mono_calls::mono_thread_current
#define mono_thread_detach ::capstan_mono_calls::mono_thread_detach
#define mono_type_get_object ::capstan_mono_calls::mono_type_get_object
#define mono_type_is_reference ::capstan_mono_calls::mono_type_is_reference
#define mono_value_box ::capstan_mono_calls::mono_value_box
#endif
