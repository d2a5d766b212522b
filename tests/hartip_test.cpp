// HART-IP tests (being written).
