// Starting the services and start-up hooks of the application tables.
#pragma once

void run_all_services();
void run_all_startup_hooks();
