# A prebuilt module: fails, as the tree's build does, when its file is not
# there; otherwise prints its variables, one [NAME=VALUE] each.
ifeq ($(wildcard $(LOCAL_PATH)/$(LOCAL_SRC_FILES)),)
$(error $(LOCAL_PATH)/$(LOCAL_SRC_FILES): no such file, needed by prebuilt $(LOCAL_MODULE))
endif
$(info prebuilt $(LOCAL_MODULE):$(foreach variable,$(sort $(filter LOCAL_%,$(.VARIABLES))), [$(variable)=$($(variable))]))
