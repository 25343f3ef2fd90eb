// The protocol loop and its handlers live in this module.
