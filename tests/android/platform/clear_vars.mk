# Forgets the variables of the module declared before, LOCAL_PATH aside.
$(foreach variable,$(filter-out LOCAL_PATH,$(filter LOCAL_%,$(.VARIABLES))),$(eval $(variable) :=))
